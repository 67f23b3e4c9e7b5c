#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "sdkerrors/error.h"

namespace pelmora::update {

// A new file beside the executable, "<prefix><random><suffix>", readable
// and writable by its owner only, so nothing can run or alter it before it
// is verified. Removed when destroyed, unless kept.
class UpdateFile {
 public:
  static sdkerrors::Result<std::unique_ptr<UpdateFile>> Create(const std::filesystem::path& directory,
                                                               const std::string& suffix = "");
  ~UpdateFile();
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;

  std::filesystem::path Path() const { return platform::PathFromUTF8(file_->Path()); }
  sdkerrors::Error Write(std::string_view bytes) { return file_->Write(bytes); }
  sdkerrors::Error Sync() { return file_->Sync(); }
  sdkerrors::Error Close() { return file_->Close(); }
  sdkerrors::Error MakeExecutable();
  // Leaves the file to its new owner (the replacement) instead of removing it.
  void Keep() { keep_ = true; }

 private:
  explicit UpdateFile(std::unique_ptr<platform::OutputFile> file) : file_(std::move(file)) {}

  std::unique_ptr<platform::OutputFile> file_;
  bool keep_ = false;
};

}  // namespace pelmora::update

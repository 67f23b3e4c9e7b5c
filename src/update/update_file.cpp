#include "update/update_file.h"


namespace pelmora::update {

sdkerrors::Result<std::unique_ptr<updateFile>> updateFile::Create(const std::filesystem::path& directory,
                                                                  const std::string& suffix) {
  auto file = platform::OutputFile::CreateNew(directory.string(), ".pelmora-update-", suffix);
  if (!file) return file.error();
  return std::unique_ptr<updateFile>(new updateFile(std::move(*file)));
}

updateFile::~updateFile() {
  std::string path = file_->Path();
  file_.reset();
  if (keep_) return;
  [[maybe_unused]] auto ignored = platform::RemoveFile(path);
}

sdkerrors::Error updateFile::MakeExecutable() { return platform::SetPermissions(file_->Path(), 0755); }

}  // namespace pelmora::update

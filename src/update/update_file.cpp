#include "update/update_file.h"

namespace pelmora::update {

sdkerrors::Result<std::unique_ptr<UpdateFile>> UpdateFile::Create(const std::filesystem::path& directory,
                                                                  const std::string& suffix) {
  auto file = platform::OutputFile::CreateNew(platform::UTF8FromPath(directory), ".pelmora-update-", suffix);
  if (!file) return file.error();
  return std::unique_ptr<UpdateFile>(new UpdateFile(std::move(*file)));
}

UpdateFile::~UpdateFile() {
  std::string path = file_->Path();
  file_.reset();
  if (keep_) return;
  // A destructor has no one to report to; a leftover file is only clutter.
  (void)platform::RemoveFile(path);
}

sdkerrors::Error UpdateFile::MakeExecutable() { return platform::SetPermissions(file_->Path(), 0755); }

}  // namespace pelmora::update

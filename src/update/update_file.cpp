#include "update/update_file.h"

#include <system_error>

namespace pelmora::update {

sdkerrors::Result<std::unique_ptr<UpdateFile>> UpdateFile::Create(const std::filesystem::path& directory,
                                                                  const std::string& suffix) {
  auto file = platform::NewFile::Create(directory.string(), ".pelmora-update-", suffix);
  if (!file) return file.error();
  return std::unique_ptr<UpdateFile>(new UpdateFile(std::move(*file)));
}

UpdateFile::~UpdateFile() {
  std::string path = file_->Path();
  file_.reset();
  if (!keep_) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

sdkerrors::Error UpdateFile::MakeExecutable() {
  std::error_code error;
  std::filesystem::permissions(file_->Path(), std::filesystem::perms(0755), error);
  if (error) return sdkerrors::Errorf("chmod {}: {}", file_->Path(), error.message());
  return {};
}

}  // namespace pelmora::update

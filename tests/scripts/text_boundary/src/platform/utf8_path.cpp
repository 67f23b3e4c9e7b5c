// The platform layer is where text crosses.
std::filesystem::path PathFromUTF8(std::string_view path) { return std::filesystem::path(Widen(path)); }
const char* value = ::getenv(name.c_str());

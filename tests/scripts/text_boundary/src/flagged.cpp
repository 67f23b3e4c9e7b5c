// Each line below crosses the text boundary, and the check names it.
std::string home = std::getenv("HOME");
auto a = std::filesystem::path(name);
auto b = fs::path{name};
fs::path c = name;
std::filesystem::path d(dir.name);
fs::path e = "literal";
std::string f = folder.string();
std::string g = entry->path().filename().generic_string();
auto h = folder / "name";
folder /= std::string(name);
auto i = folder / name.c_str();
std::ifstream j(name);
FILE* k = fopen(name, "rb");
fs::path l{name};

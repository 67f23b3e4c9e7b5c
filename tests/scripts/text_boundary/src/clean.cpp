// None of these cross it: the helpers, UTF-8 literals, calls that give
// paths, and look-alikes in comments and string literals.
auto a = platform::PathFromUTF8(name);  // not std::getenv("X"), nor path.string()
std::filesystem::path b = platform::PathFromUTF8(name);
auto c = folder / u8"name";
auto d = std::filesystem::path(u8"Zoë");
std::string e = platform::UTF8FromPath(folder);
std::string f = "a / \"b\" getenv( .string()";
auto g = R"(fs::path h = name; x / "y")";
int h = total / count;
std::filesystem::path i = fs::absolute(folder);
std::filesystem::path Path(const std::string& name);
std::filesystem::path Path() const;
/* fs::path j = name;
   std::getenv("Y") */
int k = 1'000'000 / 3;

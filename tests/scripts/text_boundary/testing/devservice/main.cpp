// The stand-in program is checked too.
std::cout << service.DataDir().string();

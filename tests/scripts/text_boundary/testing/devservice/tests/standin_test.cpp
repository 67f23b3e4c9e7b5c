// Its tests are not.
fs::path p = name;

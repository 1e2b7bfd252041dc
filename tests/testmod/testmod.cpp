// Placeholder until the test module lands.
extern "C" int init__testmod() { return 1; }

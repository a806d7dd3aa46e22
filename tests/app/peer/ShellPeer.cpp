// The shell with test doubles behind it. Used by the two-process tests and the screenshot
// script; never installed.
int main() { return 0; }

// The patcher's entry.
int main() { return 0; }

// The chart bridge program (being built).
int main() { return 0; }

// The resource fixture's code: it is never run, only read.
int main(void) { return 0; }

// The host program tolp2: binds the engine library and runs its frame window.
int main() { return 0; }

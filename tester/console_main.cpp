// TEMPORARY placeholder (owner: cache helper).
int main() { return 0; }

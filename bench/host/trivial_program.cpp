// The smallest program there is: the baseline of the host benchmark.
int main() {
    return 0;
}

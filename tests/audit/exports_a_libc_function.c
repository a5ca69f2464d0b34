/* A program that defines and exports one of the C library's functions, as a compiler runtime
   linked in without care would: every library the program loads would then call this pow instead
   of glibc's. The symbol audit must refuse it. */
double pow(double base, double exponent) {
  double result = 1;
  for (int i = 0; i < (int)exponent; ++i) result *= base;
  return result;
}

int main(void) { return pow(2, 3) == 8 ? 0 : 1; }

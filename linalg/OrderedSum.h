#pragma once
// A parallel sum whose result depends on neither the thread timing nor the thread count: the
// terms are cut into a fixed number of consecutive blocks, each block is summed in order (the
// threads share the blocks), and the blocks' sums are added in block order. An OpenMP
// reduction adds the threads' parts in the order the threads finish, and blocks of one per
// thread would move with the thread count, either of which changes the last bits; where two
// equal inputs must give equal results (a source and a target that are the same image), or a
// run must repeat itself at any thread count, sums go through here.

#include <omp.h>

// The sum over i = 0 .. n - 1 of term(i), in double precision. The blocks depend only on n.
template <class Term>
double OrderedSum(long long n, Term term) {
  if (n <= 0) return 0;
  constexpr int blocks = 256;
  double parts[blocks];
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++) {
    const long long begin = n * b / blocks, end = n * (b + 1) / blocks;
    double sum = 0;
    for (long long i = begin; i < end; i++) sum += double(term(i));
    parts[b] = sum;
  }
  double total = 0;
  for (int b = 0; b < blocks; b++) total += parts[b];
  return total;
}

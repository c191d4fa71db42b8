#pragma once
// A parallel sum whose result does not depend on thread timing: each thread sums one fixed,
// consecutive block of the terms in order, and the blocks' sums are added in block order. An
// OpenMP reduction adds the threads' parts in the order the threads finish, which changes the
// last bits from run to run; where two equal inputs must give equal results (a source and a
// target that are the same image), or a run must repeat itself at a fixed thread count, sums
// go through here.

#include <omp.h>

#include <vector>

// The sum over i = 0 .. n - 1 of term(i), in double precision. The blocks depend only on n and
// the number of threads of the parallel region.
template <class Term>
double OrderedSum(long long n, Term term) {
  if (n <= 0) return 0;
  std::vector<double> parts(size_t(omp_get_max_threads()), 0.0);
  int used = 1;
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), threads = omp_get_num_threads();
#pragma omp single
    used = threads;
    const long long begin = n * t / threads, end = n * (t + 1) / threads;
    double sum = 0;
    for (long long i = begin; i < end; i++) sum += double(term(i));
    parts[size_t(t)] = sum;
  }
  double total = 0;
  for (int t = 0; t < used; t++) total += parts[size_t(t)];
  return total;
}

// Binds the mathematical functions whose newest glibc symbol version is
// later than 2.17 to their original versions, so that the model libraries
// load on every glibc from 2.17 on. Injected into every translation unit of
// the model libraries by the build (-include); not meant to be included.
//
// The original versions are the same implementations behind a wrapper that
// differs only in how errno is set for domain, overflow and underflow
// results; the values returned are the same bits.
#pragma once

#if defined(__linux__) && defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>  // defines __GLIBC__
#endif
#endif

#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver exp,exp@GLIBC_2.2.5");
__asm__(".symver exp2,exp2@GLIBC_2.2.5");
__asm__(".symver log,log@GLIBC_2.2.5");
__asm__(".symver log2,log2@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
#endif

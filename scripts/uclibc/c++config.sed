# SPDX-License-Identifier: MIT
# Turns Debian's bits/c++config.h, which describes glibc, into one for
# uClibc-ng: the C library has no quick_exit, timespec_get, <fenv.h>, <uchar.h>
# or pthread_*_clock* functions, so libstdc++'s headers must not use them.
s,^#define \(_GLIBCXX_HAVE_AT_QUICK_EXIT\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_HAVE_QUICK_EXIT\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_HAVE_TIMESPEC_GET\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_HAVE_FENV_H\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_USE_C99_FENV_TR1\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_HAVE_UCHAR_H\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_USE_C11_UCHAR_CXX11\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_USE_UCHAR_C8RTOMB_MBRTOC8_[A-Z0-9_]*\) 1$,/* #undef \1 */,
s,^#define \(_GLIBCXX_USE_PTHREAD_[A-Z]*_CLOCK[A-Z]*\) 1$,/* #undef \1 */,

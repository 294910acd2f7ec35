// Forced into every C++ file of the ThreadSanitizer build (VEXLO_TSAN).
//
// The timed mutexes of the standard library wait on the steady clock through
// pthread_mutex_clocklock, which GCC 12's ThreadSanitizer does not intercept:
// it would miss those locks, report their unlocks as unlocks of an unlocked
// mutex, and miss the order they give to the data they guard. Without these
// macros the library waits through pthread_mutex_timedlock (on the system
// clock), which it does see. Only this build changes; the mutexes' layout is
// the same either way.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

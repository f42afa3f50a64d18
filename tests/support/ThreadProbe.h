// Where another thread of this process is, as the kernel sees it: for a test that must
// know a thread is blocked in a call (a lock, a sleep) before it goes on, where the code
// under test offers no point to hand shake at.
#pragma once

#include <initializer_list>
#include <sys/types.h>

// The kernel's id of the calling thread (gettid).
pid_t kernelThreadId();

// Waits up to millis until thread tid of this process sleeps in one of the system calls
// (SYS_ numbers); true when it does. False at once when the thread has ended, and false
// where the kernel does not show a thread's system call (/proc/self/task/TID/syscall).
bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> syscalls, int millis);

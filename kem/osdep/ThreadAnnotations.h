// Clang's thread-safety annotations under short names, empty for other compilers. A build with
// clang and -Wthread-safety checks that guarded members are touched only with their lock held and
// that scoped lockers pair their acquire and release.
#ifndef OX_KEM_OSDEP_THREADANNOTATIONS_H
#define OX_KEM_OSDEP_THREADANNOTATIONS_H

#if defined(__clang__)
#define OX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) OX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) OX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) OX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS OX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif

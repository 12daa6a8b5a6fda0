// A module for the library-loading tests: one exported function with a known answer.
#if defined(_WIN32)
#define QP_EXPORT extern "C" __declspec(dllexport)
#else
#define QP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QP_EXPORT int qp_test_module_answer() { return 42; }

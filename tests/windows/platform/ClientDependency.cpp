// A library that the tests' client library needs, kept beside it as the ERP keeps the
// Firebird client's own libraries.
extern "C" __declspec(dllexport) int dependencyAnswer() {
    return 42;
}

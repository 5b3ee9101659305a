// Stands in for fbclient.dll in the folder of the ERP: it imports a library of its own
// (ClientDependency, "fbdep.dll"), so it loads only when that one is found beside it.
extern "C" __declspec(dllimport) int dependencyAnswer();

extern "C" __declspec(dllexport) int answerFromDependency() {
    return dependencyAnswer();
}

// The name the program looks for: no Firebird behind it, so the program says it has none.
extern "C" __declspec(dllexport) void* fb_get_master_interface() {
    return nullptr;
}

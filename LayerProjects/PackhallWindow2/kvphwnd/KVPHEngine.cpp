/*
 * Keeps the process's engine pointer in an atomic so any thread can read or replace it.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <atomic>

namespace {
std::atomic<IKVPHEngine*> g_engine{nullptr};
}

IKVPHEngine* KVPHGetEngine() { return g_engine.load(); }
void KVPHSetEngine(IKVPHEngine* engine) { g_engine.store(engine); }

// Worker threads of the CPU stand-in: run `count` independent tasks on the
// calling thread plus the pool, and return when all have finished.
#pragma once

#include <cstdint>

using StandinTask = void (*)(const void* context, uint64_t index);

void standinRunTasks(uint64_t count, StandinTask task, const void* context);

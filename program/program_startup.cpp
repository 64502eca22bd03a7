/*
 * Builds the start-up sequence over the owned modules, runtime core first.
 */
#include "program/program_startup.h"

ProgramStartup::ProgramStartup()
    : sequence_(
          {&runtime_core_, &error_machinery_, &windowing_, &tcp_library_, &cpu_usage_probe_}) {}

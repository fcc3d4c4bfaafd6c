#pragma once
// The pool of threads that run checks and full verifications: those the scheduler starts and
// those the page asks for. Checks wait there for their turn in the check lane, and
// there are threads enough that waiting checks do not hold a verification back.
#include <QThreadPool>
#include <functional>
#include <string>

#include "core/check_run.h"

namespace talmira::app {

void size_check_pool(QThreadPool& pool);

// The scheduler's "check and wait": runs `run_check` on the pool and blocks the calling
// (scheduler) thread until it has ended, however it ended.
std::function<void(const std::string&)> check_and_wait_on(QThreadPool& pool, CheckEnv& env);

}  // namespace talmira::app

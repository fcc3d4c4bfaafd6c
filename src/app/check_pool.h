#pragma once
// The pool of threads that run checks: those the scheduler starts and those of run_check_now.
// Several checks may wait on the `Db` lock at once without starving one another.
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

#include "app/check_pool.h"

#include <algorithm>
#include <future>
#include <memory>

namespace talmira::app {

void size_check_pool(QThreadPool& pool) {
    // Threads that wait cost next to nothing; one too few would hold a verification back
    // behind checks that only wait for their turn.
    pool.setMaxThreadCount(std::max(64, QThread::idealThreadCount()));
    // Checks are rare; idle threads need not linger.
    pool.setExpiryTimeout(60'000);
}

std::function<void(const std::string&)> check_and_wait_on(QThreadPool& pool, CheckEnv& env) {
    return [&pool, &env](const std::string& id) {
        // The task owns the promise: the waiter may return and go on the moment the value is
        // set, while set_value itself has not quite finished.
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> waited = ended->get_future();
        pool.start([&env, id, ended] {
            try {
                (void)run_check(env, id);  // a poisoned lock ends the scheduler by itself
            } catch (...) {
            }
            ended->set_value();
        });
        waited.wait();
    };
}

}  // namespace talmira::app

/*
 * Keeps one process-wide run of fault injection. Start installs a plan and an observer and zeroes
 * the counts. Each seam then calls Fails, which counts the call under the mutex and says whether
 * the plan picks it. Stop ends the run and returns the counts. A thread-local flag set by
 * HarnessScope hides the harness's own calls, including the bookkeeping's allocations, so they
 * neither count nor recurse.
 */
#include "tests/fault_injection/call_faults.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <stdexcept>

namespace {

// Indexed by the value of CallKind, so the order here must match the enum's order.
constexpr std::string_view kKindNames[kCallKindCount] = {
    "socket",     "console-write", "thread-start", "library-load",
    "allocation", "clock-read",    "locale-read",  "journal-send"};

// The bookkeeping is plain data behind a lock that is never held while
// allocating, so that the allocation seam can count without recursion.
struct Run {
  std::mutex mutex;
  bool active = false;
  std::optional<CallFaultPlan> plan;
  CallFaults::FirstFaultObserver observer;
  CallCounts counts;
};

// Constant-initialised, so that the allocation seam may ask before and
// after anything else runs.
Run g_run;

Run& TheRun() { return g_run; }

// Per thread, so the connect thread's calls are still counted while the main thread is inside the
// harness.
thread_local bool t_in_harness = false;

}  // namespace

std::string_view CallKindName(CallKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

CallFaultPlan CallFaultPlan::Parse(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument("fault plan '" + std::string(text) +
                                "': expected KIND:N or KIND:N+");
  }
  std::string_view kind_text = text.substr(0, colon);
  std::string_view count_text = text.substr(colon + 1);
  CallFaultPlan plan;
  if (kind_text != "any") {
    bool known = false;
    for (std::size_t i = 0; i < kCallKindCount; ++i) {
      if (kKindNames[i] == kind_text) {
        plan.kind = static_cast<CallKind>(i);
        known = true;
      }
    }
    if (!known) {
      std::string kinds = "any";
      for (std::string_view name : kKindNames) kinds += ", " + std::string(name);
      throw std::invalid_argument("fault plan '" + std::string(text) + "': unknown call kind '" +
                                  std::string(kind_text) + "' (known: " + kinds + ")");
    }
  }
  // For example, "socket:12+" sets stays_failed and leaves "12" to be parsed.
  if (!count_text.empty() && count_text.back() == '+') {
    plan.stays_failed = true;
    count_text.remove_suffix(1);
  }
  long long n = 0;
  auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), n);
  // The count is rejected unless from_chars consumes all of it: "12x" stops at x, and "+3" fails
  // outright. A negative count such as "-3" parses and is caught by the check below.
  if (count_text.empty() || error != std::errc() || end != count_text.data() + count_text.size()) {
    throw std::invalid_argument("fault plan '" + std::string(text) + "': the count '" +
                                std::string(count_text) + "' is not a whole number");
  }
  if (n < 1) {
    throw std::invalid_argument("fault plan '" + std::string(text) +
                                "': the count must be 1 or more (calls count from 1)");
  }
  plan.n = static_cast<std::size_t>(n);
  return plan;
}

std::string CallFaultPlan::Text() const {
  return std::string(kind ? CallKindName(*kind) : "any") + ":" + std::to_string(n) +
         (stays_failed ? "+" : "");
}

void CallFaults::Start(const std::optional<CallFaultPlan>& plan, FirstFaultObserver observer) {
  // Copying the plan and assigning the observer may allocate; the scope keeps those allocations
  // out of Fails, which would otherwise try to lock the mutex already held here.
  HarnessScope harness;
  Run& run = TheRun();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.plan = plan;
  run.observer = std::move(observer);
  run.counts = CallCounts();
  run.active = true;
}

CallCounts CallFaults::Stop() {
  HarnessScope harness;
  Run& run = TheRun();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.active = false;
  run.observer = nullptr;
  return run.counts;
}

bool CallFaults::Fails(CallKind kind) {
  // Checked before the lock, so the harness's allocations never take the mutex.
  if (t_in_harness) return false;
  Run& run = TheRun();
  FirstFaultObserver observer;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.active) return false;
    std::size_t& of_kind = run.counts.per_kind[static_cast<std::size_t>(kind)];
    ++of_kind;
    ++run.counts.all;
    if (!run.plan) return false;
    const CallFaultPlan& plan = *run.plan;
    if (plan.kind && *plan.kind != kind) return false;
    // With "any:5" the fifth call of any kind fails; with "socket:5" the fifth socket call fails.
    // The count was already raised above, so the first call counts as 1.
    std::size_t number = plan.kind ? of_kind : run.counts.all;
    // With n = 3, only call 3 fails; with stays_failed, calls 3, 4, 5 and so on all fail.
    bool fails = number == plan.n || (plan.stays_failed && number > plan.n);
    if (!fails) return false;
    // Every injected failure is counted, but the observer is taken only on the first one, leaving
    // nullptr for later faults.
    if (++run.counts.injected == 1) {
      // Taken out, so that it runs without the lock (it may allocate, and
      // allocations ask here) and only once.
      HarnessScope harness;
      observer = std::move(run.observer);
      run.observer = nullptr;
    }
  }
  // The observer runs after the lock is released and inside a scope, so its own calls are neither
  // counted nor failed.
  if (observer) {
    HarnessScope harness;
    observer(kind);
  }
  return true;
}

// Restoring the previous value lets nested scopes unwind correctly.
CallFaults::HarnessScope::HarnessScope() : previous_(t_in_harness) { t_in_harness = true; }

CallFaults::HarnessScope::~HarnessScope() { t_in_harness = previous_; }

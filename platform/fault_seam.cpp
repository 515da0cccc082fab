/*
 * Makes one chosen call of one chosen step fail, so that error paths can be run on demand. The
 * first injected_fault call parses the environment into fault_plan; later calls use that plan, so
 * a change of the variable has no further effect. A call for the planned step raises its counter,
 * and the fault comes when the counter equals the planned number.
 */
#include "platform/fault_seam.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int killed_status = 137;  // what a shell shows for a process ended by SIGKILL

struct NamedPoint {
    std::string_view name;
    FaultPoint point;
};

constexpr NamedPoint named_points[] = {
    {"write", FaultPoint::write},
    {"sync", FaultPoint::sync},
    {"read_back", FaultPoint::read_back},
    {"rename", FaultPoint::rename},
    {"attributes", FaultPoint::attributes},
};

struct NamedError {
    std::string_view name;
    int error;
};

constexpr NamedError named_errors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EROFS", EROFS}};

struct FaultPlan {
    bool read = false;
    bool active = false;
    FaultPoint point = FaultPoint::write;
    long call = 0;
    int error = EIO;
    bool kill = false;
    // Indexed by the value of FaultPoint, so it needs an element for each enumerator.
    long calls_seen[5] = {0, 0, 0, 0, 0};
};

// The only state of the seam: the plan read from the environment and the calls counted so far.
FaultPlan fault_plan;

void read_plan(FaultPlan& plan)
{
    plan.read = true;
    const char* text = std::getenv("QUILX_FAULT");
    if (text == nullptr) {
        return;
    }
    std::string_view plan_text = text;
    std::size_t colon = plan_text.find(':');
    std::string_view name = plan_text.substr(0, colon);
    for (const NamedPoint& named : named_points) {
        if (named.name == name) {
            plan.point = named.point;
            plan.active = true;
        }
    }
    if (!plan.active || colon == std::string_view::npos) {
        plan.active = false;
        return;
    }
    // For "write:3:ENOSPC" rest is "3:ENOSPC"; strtol stops at the colon and gives 3, and the
    // second colon at 1 leaves "ENOSPC". A call without digits gives 0, which the count from 1
    // does not meet, and an unknown error name keeps EIO.
    std::string rest(plan_text.substr(colon + 1));
    plan.call = std::strtol(rest.c_str(), nullptr, 10);
    std::size_t second = rest.find(':');
    if (second != std::string::npos) {
        std::string_view error_name = std::string_view(rest).substr(second + 1);
        plan.kill = error_name == "KILL";
        for (const NamedError& named : named_errors) {
            if (named.name == error_name) {
                plan.error = named.error;
            }
        }
    }
}

}  // namespace

std::optional<int> injected_fault(FaultPoint point)
{
    if (!fault_plan.read) {
        read_plan(fault_plan);
    }
    if (!fault_plan.active || fault_plan.point != point) {
        return std::nullopt;
    }
    long seen = ++fault_plan.calls_seen[static_cast<int>(point)];
    // Equality makes the fault come once: the calls after it go through.
    if (seen != fault_plan.call) {
        return std::nullopt;
    }
    if (fault_plan.kill) {
        std::_Exit(killed_status);  // no stream flushed, no file removed: as a kill leaves things
    }
    return fault_plan.error;
}

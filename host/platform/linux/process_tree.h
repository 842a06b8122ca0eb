#pragma once

// Ending everything a child started. Its process group alone misses the processes that
// moved to a session or group of their own (setsid, a daemonising program); /proc still
// names their parents, so the tree is followed from there.
namespace qv::platform::process_tree {

// Stops the child `leader`, every member of its process group and every descendant of
// these, round after round until no new process appears (a stopped process cannot start
// another), then kills the group and every process found. `leader_alive`: the leader is
// not yet reaped, so its number is still its own.
void kill_all(int leader, bool leader_alive);

}  // namespace qv::platform::process_tree

#pragma once
#include <map>
#include <string>

// The process trees the agent starts (shells, tool servers) run on when the window closes, but
// not when the program itself is told to end: then they end with it, daemons included.
namespace qv::platform {

// Added to the environment of every child the agent starts. It stays with the processes that
// child starts, even with those that left for a session of their own and lost their parent,
// which is how they are found again.
const std::map<std::string, std::string>& started_tree_marker();

// Ends every process of this user that carries the marker, and everything below those.
void end_started_trees();

// From now on a request to end the program (SIGTERM, SIGINT, SIGHUP) ends the started trees,
// then the program. For browser mode; the window turns the same signals into its own quit.
void end_started_trees_on_termination();

}  // namespace qv::platform

// Prints the command catalogue as JSON, for the Page's copy (page/src/host/commands.json).
#include <iostream>

#include "bridge/catalogue_json.h"

int main() {
    std::cout << qv::catalogue_json().dump(2) << '\n';
    return 0;
}

// operator new of the fault walks over the modules: while armed, every allocation of the C++
// runtime counts in memory_fault's countdown as the kit's own blocks do, and the one it fails
// goes to the new-handler, as memory run out would. Linked into the fault test programs only.
#pragma once

// Nonzero while a module's run is walked (only ever in the child that runs it).
extern int fault_new_armed;

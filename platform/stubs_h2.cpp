// TEMPORARY: placeholders until the fault mapping lands (owner: numerics helper).
#include "platform/ExtMath.h"
void ClearFaults() {}
void CheckFaults() {}
double StoreDouble(Extended v) { return static_cast<double>(v); }

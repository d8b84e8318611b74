// Initialisation and finalisation of the program's units, in their fixed
// order: each unit's framework units before it, the engines' units before the
// application object exists. Finalisation runs in reverse order.
#pragma once

namespace app {

void InitializeUnits();
void FinalizeUnits();

}  // namespace app

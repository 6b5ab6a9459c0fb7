/*
 * Generates the program's entry point, which creates CBriselApp and runs it.
 */
#include "gui/CBriselApp.h"

wxIMPLEMENT_APP(CBriselApp);

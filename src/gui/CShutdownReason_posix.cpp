#include "gui/CShutdownReason.h"

CShutdownReason::CShutdownReason(wxWindow&) {}

CShutdownReason::~CShutdownReason() = default;

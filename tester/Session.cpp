// TEMPORARY placeholder (owner: cache helper).
#include "tester/Session.h"
TTestSession::TTestSession(bool, const TRegionalSettings &) {}
TTestSession::TPressResult TTestSession::Press(const std::string &) { return {}; }
std::string TTestSession::ErrorText(const std::exception &e) { return e.what(); }

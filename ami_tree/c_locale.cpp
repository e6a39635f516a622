#include "ami_tree/c_locale.h"

CLocaleScope::CLocaleScope() : saved_{}, active_(Rx_enterCLocale(&saved_)) {}

CLocaleScope::~CLocaleScope() { Rx_leaveCLocale(saved_); }

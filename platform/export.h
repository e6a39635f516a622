// Marks the three IBIS-AMI entry points as the library's only exports: every
// other symbol is hidden (ELF visibility) or simply not exported (PE).
#pragma once

#ifdef _WIN32
#define RX_EXPORT extern "C" __declspec(dllexport)
#else
#define RX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

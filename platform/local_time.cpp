/*
 * Writes the current local time in asctime form through each platform's reentrant calls, refusing
 * buffers under 26 bytes.
 */
#include "platform/local_time.h"

#include <ctime>

bool Rx_localTimeStamp(char* stamp, std::size_t size) {
  if (size < 26) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  return localtime_s(&local, &now) == 0 && asctime_s(stamp, size, &local) == 0;
#else
  return localtime_r(&now, &local) != nullptr && asctime_r(&local, stamp) != nullptr;
#endif
}

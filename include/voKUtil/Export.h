// The one export macro of voKUtil. Everything else is hidden.
#ifndef VOKUTIL_EXPORT_H
#define VOKUTIL_EXPORT_H

#if defined(_WIN32)
#  if defined(VOKUTIL_BUILDING)
#    define VOKUTIL_API __declspec(dllexport)
#  else
#    define VOKUTIL_API __declspec(dllimport)
#  endif
#else
#  define VOKUTIL_API __attribute__((visibility("default")))
#endif

#endif  // VOKUTIL_EXPORT_H

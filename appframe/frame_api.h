// Export macro of the application framework layer (KtAppFrame.dll).
#pragma once
#ifdef KTAPPFRAME_BUILD
#define KTAPPFRAME_API __declspec(dllexport)
#else
#define KTAPPFRAME_API __declspec(dllimport)
#endif

#include "app/TBaseMainForm.h"

void TBaseMainForm::ZipFile1MajorCallback(const std::string&, int, bool&) {}
void TBaseMainForm::ZipFile1MinorCallback(const std::string&, int, bool&) {}
void TBaseMainForm::UnzipFile1MajorCallback(const std::string&, int, bool&) {}
void TBaseMainForm::UnzipFile1MinorCallback(const std::string&, int, bool&) {}

#pragma once
// The other readers an operator may open our archives with, run on one: an
// archive this program writes is sound only when every one of them takes it
// as it is, without a warning.
#include <set>
#include <string>

// libzip with its consistency check, Info-ZIP unzip -t (exit 0 only: its
// warnings count as failures), 7-Zip's
// test, Python's testzip, bsdtar reading from a pipe (local headers only),
// and jar where Java is installed, on the archive at `host`. Empty when all
// accept it and, with `names`, every one lists exactly those members;
// otherwise what each one that did not said.
std::string OtherReadersRefusal(const std::string& host, const std::set<std::string>* names = nullptr);

// Info-ZIP's unzip -tqq takes the archive at `host` (exit 0: its warnings fail it).
bool UnzipTestPasses(const std::string& host);

// The commands. Each throws `Failure` when it cannot go on.
#pragma once

namespace NHost {

class Context;

// inspect.cpp
void Probe(Context& context);
void Info(Context& context);
void List(Context& context);
void Explain(Context& context);

// transfer.cpp
void Read(Context& context);
void Write(Context& context);

// extract.cpp
void Extract(Context& context);
void Test(Context& context);

// create.cpp
void Create(Context& context);
void Update(Context& context);
void ChangePassword(Context& context);

} // namespace NHost

#include <iostream>
int main()
{
    std::cout << "Corvane Capture Analyzer v" TRELVIS_VERSION " (Build " TRELVIS_BUILD_ID ")\n";
    return 0;
}

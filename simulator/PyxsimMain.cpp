// Entry of Pyxsim, the control program of the drive simulator.
#include "PyxsimControl.h"

int main(int argc, char** argv)
{
    PyxsimControl control;
    return control.run(argc, argv);
}

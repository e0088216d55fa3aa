// zarnsim --deployment: a deployment of many days split into several files
// (zarnsimDeployment.cpp).
#pragma once

int deploymentMain(int argc, char** argv);

#pragma once
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <string>
#include <vector>

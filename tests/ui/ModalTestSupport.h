// Working modal windows from inside their own event loop, as a user's clicks
// would arrive: timers that wait for the window, then act on it.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace klemmo::test {

// Runs `act` once the active modal window is one that `ready` accepts, from
// inside that window's event loop.
inline void WhenModal(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && ready(modal)) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

// Closes the next message box once it is shown; `shown` receives its text.
inline void CloseNextMessageBox(std::vector<std::u16string>& shown) {
    WhenModal([](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; },
              [&shown](QWidget* modal) {
                  auto* box = static_cast<QMessageBox*>(modal);
                  shown.push_back(box->text().toStdU16String());
                  box->accept();
              });
}

}  // namespace klemmo::test

"""How the test peers end when the test that started them is gone."""
import os
import threading
import time


def end_with_folder(path):
    """Ends the process once the test's folder that holds `path` is gone: under Wine the test
    cannot wait for or kill a Linux child, and a peer left running would keep the test run's
    output open."""
    folder = os.path.dirname(os.path.abspath(path))

    def watch():
        while os.path.isdir(folder):
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()

import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startWorkspaceLoad } from "./shell/use-page";
import "./styles.css";

const firstLoad = startWorkspaceLoad();
firstLoad.catch(() => {}); // reported by App's start-up
createRoot(document.getElementById("root")!).render(<App firstLoad={firstLoad} />);

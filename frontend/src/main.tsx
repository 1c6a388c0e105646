import { createRoot } from "react-dom/client";
import { App, startWorkspaceLoad } from "./App";
import "./styles.css";

const firstLoad = startWorkspaceLoad();
firstLoad.catch(() => {}); // reported by App's start-up
createRoot(document.getElementById("root")!).render(<App firstLoad={firstLoad} />);

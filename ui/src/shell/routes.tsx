import type { RouteObject } from 'react-router';
import { AsBuiltEditor } from '../screens/AsBuilt/AsBuiltEditor';
import { DiagnosticsPage } from '../screens/Diagnostics/DiagnosticsPage';
import { ModBrowser } from '../screens/Mods/ModBrowser';
import { ModDetailPage } from '../screens/Mods/ModDetailPage';
import { SettingsPage } from '../screens/Settings/SettingsPage';
import { AppLayout } from './AppLayout';

// Screens still to come render nothing: the layout stays, the main area is empty.
const pending = null;

export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: pending },
      { path: 'asbuilt', element: <AsBuiltEditor /> },
      { path: 'diagnostics', element: <DiagnosticsPage /> },
      { path: 'mods', element: <ModBrowser /> },
      { path: 'mods/:modId', element: <ModDetailPage /> },
      { path: 'backups', element: pending },
      { path: 'vehicle', element: pending },
      { path: 'settings', element: <SettingsPage /> },
      { path: '*', element: null },
    ],
  },
];

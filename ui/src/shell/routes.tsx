import type { RouteObject } from 'react-router';
import { AsBuiltEditor } from '../screens/AsBuilt/AsBuiltEditor';
import { BackupsPage } from '../screens/Backups/BackupsPage';
import { DashboardPage } from '../screens/Dashboard/DashboardPage';
import { DiagnosticsPage } from '../screens/Diagnostics/DiagnosticsPage';
import { ModBrowser } from '../screens/Mods/ModBrowser';
import { ModDetailPage } from '../screens/Mods/ModDetailPage';
import { SettingsPage } from '../screens/Settings/SettingsPage';
import { VehiclePage } from '../screens/Vehicle/VehiclePage';
import { AppLayout } from './AppLayout';

export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: <DashboardPage /> },
      { path: 'asbuilt', element: <AsBuiltEditor /> },
      { path: 'diagnostics', element: <DiagnosticsPage /> },
      { path: 'mods', element: <ModBrowser /> },
      { path: 'mods/:modId', element: <ModDetailPage /> },
      { path: 'backups', element: <BackupsPage /> },
      { path: 'vehicle', element: <VehiclePage /> },
      { path: 'settings', element: <SettingsPage /> },
      { path: '*', element: null },
    ],
  },
];
